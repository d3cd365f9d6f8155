<?php

namespace App\Http\Controllers;

use App\Http\Requests\StorePostRequest;
use App\Models\Post;

class PostController extends Controller
{
    public function index()
    {
        return view('posts.index', ['posts' => Post::with('author')->latest()->get()]);
    }

    public function show(Post $post)
    {
        return view('posts.show', compact('post'));
    }

    public function store(StorePostRequest $request)
    {
        $this->authorize('create', Post::class);

        return Post::create($request->validated());
    }
}
