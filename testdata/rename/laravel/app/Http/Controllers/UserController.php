<?php
namespace App\Http\Controllers;

use App\Models\User;

class UserController
{
    public function index()
    {
        return User::with('posts')->get();
    }

    public function show(User $user)
    {
        return view('user', ['user' => $user, 'posts' => $user->posts]);
    }
}
