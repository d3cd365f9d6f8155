<?php

use App\Http\Controllers\UserController;
use Illuminate\Support\Facades\Route;

Route::get('/users', [UserController::class, 'index'])->name('api.users.index');
Route::get('/users/{user}', [UserController::class, 'show'])->name('api.users.show');
