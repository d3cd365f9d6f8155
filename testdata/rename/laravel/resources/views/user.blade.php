<x-user-card :user="$user" />
