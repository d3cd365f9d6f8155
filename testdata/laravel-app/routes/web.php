<?php

use App\Http\Controllers\PhotoCommentController;
use App\Http\Controllers\PhotoController;
use App\Http\Controllers\PostController;
use App\Http\Controllers\TagController;
use Illuminate\Support\Facades\Route;

Route::get('/', function () {
    return view('welcome');
})->name('home');

Route::get('/posts', [PostController::class, 'index'])->name('posts.index');
Route::get('/posts/{post}', [PostController::class, 'show'])->name('posts.show');
Route::post('/posts', [PostController::class, 'store'])->middleware('auth')->name('posts.store');

Route::prefix('admin')->middleware(['auth', 'admin'])->group(function () {
    Route::get('/dashboard', function () {
        return view('posts.index', ['posts' => []]);
    })->name('admin.dashboard');
});

// Resource routes: every one, a nested resource without its forms, an API resource with some,
// and the options written as an array.
Route::resource('photos', PhotoController::class);
Route::resource('photos.comments', PhotoCommentController::class)->except(['create', 'edit']);
Route::apiResource('tags', TagController::class)->only(['index', 'show', 'update']);
Route::resource('albums', PhotoController::class, ['only' => ['index', 'show']]);

Route::view('/about', 'welcome')->name('about');
Route::redirect('/old-posts', '/posts', 301);
Route::permanentRedirect('/blog', '/posts');
Route::any('/ping', fn () => 'pong')->name('ping');

Route::fallback(function () {
    return response()->view('welcome', [], 404);
});
