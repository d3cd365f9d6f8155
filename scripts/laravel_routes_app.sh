#!/bin/bash
# Makes scripts/laravel_app.sh's application in DIR with a second routes file of the group
# shapes real applications use: array-form groups nested, a domain group, a controller group,
# Route::match and a route bound by another key, loaded by RouteServiceProvider under "web".
set -euo pipefail
dir=${1:?usage: laravel_routes_app.sh DIR}
"$(cd "$(dirname "$0")" && pwd)/laravel_app.sh" "$dir"
cd "$dir"
cat >routes/shapes.php <<'PHP'
<?php

use App\Http\Controllers\PostController;
use Illuminate\Support\Facades\Route;

Route::group(['prefix' => 'shop', 'as' => 'shop.', 'middleware' => ['auth']], function () {
    Route::get('/cart', [PostController::class, 'index'])->name('cart');
    Route::group(['prefix' => 'orders', 'as' => 'orders.'], function () {
        Route::match(['get', 'post'], '/checkout', [PostController::class, 'store'])->name('checkout');
        Route::get('/{order}', [PostController::class, 'show'])->middleware('throttle:10,1');
    });
});

Route::domain('{account}.shop.test')->group(function () {
    Route::get('/home', [PostController::class, 'index'])->name('account.home');
});

Route::controller(PostController::class)->prefix('articles')->name('articles.')->group(function () {
    Route::get('/', 'index')->name('index');
    Route::get('/{post:slug}', 'show')->name('show');
});
PHP
sed -i "s#^\(\s*\)Route::prefix('admin')\$#\1Route::middleware('web')\n\1    ->group(base_path('routes/shapes.php'));\n\n&#" app/Providers/RouteServiceProvider.php
grep -q "routes/shapes.php" app/Providers/RouteServiceProvider.php
php artisan route:list --json >/dev/null
