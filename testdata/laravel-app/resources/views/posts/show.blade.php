@extends('layouts.app')

@section('title', $post->title)

@section('content')
    <h1>{{ $post->title }}</h1>
    <p>{{ __('messages.by', ['name' => $post->author->name]) }}</p>
@endsection
