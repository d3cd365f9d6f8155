<?php

use App\Http\Controllers\UserController;
use Illuminate\Support\Facades\Route;

// Loaded by RouteServiceProvider under "admin", names "admin.", middleware web and auth.
Route::get('/users', [UserController::class, 'index'])->name('users');

Route::prefix('orders')->name('orders.')->group(function () {
    Route::get('/', function () {
        return view('posts.index', ['posts' => []]);
    })->name('index');
    Route::get('/{order}', fn ($order) => view('posts.show', ['post' => null]))->middleware('admin')->name('show');
});
