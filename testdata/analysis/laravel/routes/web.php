<?php

use Illuminate\Support\Facades\Route;

Route::get('/', [HomeController::class, 'index'])->name('home');

Route::prefix('admin')->group(function () {
    Route::post('/users', [UserController::class, 'store'])->name('users.store');
    Route::get('/orders', [OrderController::class, 'index']);
});

Route::get('/users/{user}', [UserController::class, 'show'])->name('users.show');
