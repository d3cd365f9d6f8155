<?php

use App\Http\Controllers\NoteController;
use App\Http\Controllers\TagController;
use App\Http\Controllers\UserController;
use Illuminate\Support\Facades\Route;

// Loaded by RouteServiceProvider under "admin", names "admin.", middleware web and auth.
Route::get('/users', [UserController::class, 'index'])->name('users');

Route::prefix('orders')->name('orders.')->group(function () {
    Route::get('/', function () {
        return view('posts.index', ['posts' => []]);
    })->name('index');
    Route::get('/{order}', fn ($order) => view('posts.show', ['post' => null]))->middleware('admin')->name('show');
    Route::apiResource('order-lines', TagController::class)->except(['update', 'destroy']);
});

// A nested resource with a name of its own for one route.
Route::resource('users.notes', NoteController::class)->only(['index', 'show'])
    ->names(['index' => 'notes.list']);
