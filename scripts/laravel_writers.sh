#!/bin/bash
# Gives an application made by laravel_app.sh the ways its own code can write as it starts, for
# the tests of what the X-ray's bridge keeps out of it: a provider's boot that writes in the way
# SHOP_WRITES names (the default log, an undefined log channel, a channel built with its own path,
# Redis through predis at REDIS_URL, a filesystem disk, the cache, a sync listener of an event,
# a shutdown function, plain file_put_contents), and a Comment model whose booted() and scope
# write, reached from Post by a relation chain ending in that scope and by a method typed
# MorphMany whose body writes first. Each leaves a file under storage/ or a key in Redis.
set -euo pipefail
dir=${1:?usage: laravel_writers.sh DIR}
cd "$dir"
[[ -f /usr/share/php/Predis/Autoloader.php ]] || { echo "laravel_writers.sh: php-predis is not installed" >&2; exit 2; }

cat >>vendor/autoload.php <<'PHP'

require_once '/usr/share/php/Predis/Autoloader.php';
Predis\Autoloader::register();
PHP
sed -i 's|^\( *\)Illuminate\\Queue\\QueueServiceProvider::class,|&\n\1Illuminate\\Redis\\RedisServiceProvider::class,|' config/app.php
grep -q 'Illuminate\\Redis\\RedisServiceProvider' config/app.php
printf '\nSHOP_WRITES=none\n' >>.env

cat >app/Providers/AppServiceProvider.php <<'PHP'
<?php

namespace App\Providers;

use App\Events\ShopBooted;
use App\Listeners\MarkBoot;
use Illuminate\Support\Facades\Cache;
use Illuminate\Support\Facades\Event;
use Illuminate\Support\Facades\Log;
use Illuminate\Support\Facades\Redis;
use Illuminate\Support\Facades\Storage;
use Illuminate\Support\ServiceProvider;

class AppServiceProvider extends ServiceProvider
{
    public function register()
    {
        Event::listen(ShopBooted::class, MarkBoot::class);
    }

    public function boot()
    {
        switch (env('SHOP_WRITES')) {
            case 'log':
                Log::info('shop booted');
                break;
            case 'undefined-channel':
                Log::channel('audit')->info('shop booted');
                break;
            case 'built-channel':
                Log::build(['driver' => 'single', 'path' => storage_path('logs/boot.log')])->info('shop booted');
                break;
            case 'redis':
                Redis::set('shop:booted', 'yes');
                break;
            case 'disk':
                Storage::disk('local')->put('booted.txt', 'yes');
                break;
            case 'cache':
                Cache::put('shop.booted', 'yes', 600);
                break;
            case 'listener':
                event(new ShopBooted());
                break;
            case 'shutdown':
                register_shutdown_function(function () {
                    file_put_contents(storage_path('app/shutdown.txt'), 'yes');
                });
                break;
            case 'file':
                file_put_contents(storage_path('app/boot.txt'), 'yes');
                break;
        }
    }
}
PHP

cat >app/Events/ShopBooted.php <<'PHP'
<?php

namespace App\Events;

class ShopBooted
{
}
PHP

cat >app/Listeners/MarkBoot.php <<'PHP'
<?php

namespace App\Listeners;

use App\Events\ShopBooted;

class MarkBoot
{
    public function handle(ShopBooted $event)
    {
        file_put_contents(storage_path('app/listener.txt'), 'yes');
    }
}
PHP

cat >app/Models/Comment.php <<'PHP'
<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Model;

class Comment extends Model
{
    protected static function booted()
    {
        file_put_contents(storage_path('app/comment-booted.txt'), 'yes');
    }

    public function commentable()
    {
        return $this->morphTo();
    }

    public function scopeApprovedSince($query, $days)
    {
        file_put_contents(storage_path('app/comment-scope.txt'), 'yes');

        return $query->where('created_at', '>=', now()->subDays($days));
    }
}
PHP

# Post's relations to it: a chain that ends in the scope, and a typed method that writes first.
php -r '$f = "app/Models/Post.php"; $s = file_get_contents($f);
  $add = "
    public function comments()
    {
        return \$this->morphMany(Comment::class, \"commentable\")->approvedSince(7);
    }

    public function recentComments(): \\Illuminate\\Database\\Eloquent\\Relations\\MorphMany
    {
        file_put_contents(storage_path(\"app/recent-comments.txt\"), \"yes\");

        return \$this->morphMany(Comment::class, \"commentable\")->latest();
    }
}
";
  file_put_contents($f, substr($s, 0, strrpos($s, "}")) . $add);'
php -l app/Models/Post.php >/dev/null
