#!/bin/bash
# Makes scripts/laravel_app.sh's application in DIR with a second routes file of the group
# shapes real applications use: array-form groups nested, a domain group, a controller group,
# Route::match and a route bound by another key, shallow nested resources, Route::resources and
# Route::apiResources with the options they pass to every resource, renamed resource parameters,
# a group's "shallow" that Laravel leaves unread, loaded by RouteServiceProvider under "web"; and
# a package whose provider loads routes of its own, found by Laravel's package discovery.
set -euo pipefail
dir=${1:?usage: laravel_routes_app.sh DIR}
"$(cd "$(dirname "$0")" && pwd)/laravel_app.sh" "$dir"
cd "$dir"
cat >routes/shapes.php <<'PHP'
<?php

use App\Http\Controllers\PhotoController;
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

Route::resource('galleries.pictures', PhotoController::class)->shallow();
Route::resources([
    'authors' => PostController::class,
    'labels' => PhotoController::class,
]);
Route::resource('users.notes', PostController::class)->only(['index', 'show'])->parameters(['users' => 'member', 'notes' => 'memo']);

// Laravel 8 has no Route::shallow() group (route:list fails on it), and a group's "shallow" reaches none of its resources.
Route::group(['shallow' => true], function () {
    Route::resource('videos.comments', PhotoController::class);
});
Route::resources([
    'shelves.books' => PostController::class,
    'badges' => PhotoController::class,
], ['only' => ['index', 'show', 'destroy'], 'names' => ['show' => 'shelf.look'], 'as' => 'home', 'parameters' => ['books' => 'volume', 'shelves' => 'rack'], 'shallow' => true]);
Route::resources(['drafts' => PostController::class, 'sketches' => PhotoController::class], ['except' => ['create', 'edit'], 'names' => 'paper', 'as' => 'studio']);
Route::apiResources(['tickets' => PostController::class, 'queues.jobs' => PhotoController::class], ['except' => ['destroy']]);
PHP

# A package in vendor/ as composer installs one: its provider, discovered from installed.json, loads its routes.
mkdir -p vendor/acme/blog/src vendor/acme/blog/routes
cat >vendor/acme/blog/src/BlogServiceProvider.php <<'PHP'
<?php

namespace Acme\Blog;

use Illuminate\Support\ServiceProvider;

class BlogServiceProvider extends ServiceProvider
{
    public function boot()
    {
        $this->loadRoutesFrom(__DIR__.'/../routes/web.php');
    }
}
PHP
cat >vendor/acme/blog/routes/web.php <<'PHP'
<?php

use Illuminate\Support\Facades\Route;

Route::get('/blog-feed', fn () => 'feed')->name('acme.blog.feed');
PHP
cat >vendor/composer/installed.json <<'JSON'
{"packages": [{"name": "acme/blog", "version": "1.0.0", "type": "library", "install-path": "../acme/blog",
  "autoload": {"psr-4": {"Acme\\Blog\\": "src/"}}, "extra": {"laravel": {"providers": ["Acme\\Blog\\BlogServiceProvider"]}}}]}
JSON
echo "require_once __DIR__.'/acme/blog/src/BlogServiceProvider.php';" >>vendor/autoload.php
# Laravel finds the package again, as composer's post-autoload-dump would have it do.
rm -f bootstrap/cache/packages.php bootstrap/cache/services.php
sed -i "s#^\(\s*\)Route::prefix('admin')\$#\1Route::middleware('web')\n\1    ->group(base_path('routes/shapes.php'));\n\n&#" app/Providers/RouteServiceProvider.php
grep -q "routes/shapes.php" app/Providers/RouteServiceProvider.php
php artisan route:list --json >/dev/null
