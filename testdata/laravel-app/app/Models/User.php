<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Relations\HasMany;
use Illuminate\Foundation\Auth\User as Authenticatable;
use Illuminate\Support\Facades\Cache;
use Illuminate\Notifications\Notifiable;

class User extends Authenticatable
{
    use Notifiable;

    protected $fillable = ['name', 'email', 'password'];

    protected $hidden = ['password', 'remember_token'];

    protected $casts = [
        'email_verified_at' => 'datetime',
        'is_admin' => 'boolean',
    ];

    public function posts()
    {
        return $this->hasMany(Post::class, 'user_id');
    }

    public function latestPost()
    {
        return $this->hasOne(Post::class)->latestOfMany();
    }

    // Counted once per ten minutes, in the default (database) cache.
    public function postCount()
    {
        return Cache::remember('user-posts-'.$this->getKey(), 600, function () {
            return $this->hasMany(Post::class)->count();
        });
    }

    // Remembers when it was last asked for, in both caches.
    public function recentPosts(): HasMany
    {
        Cache::put('recent-posts-asked', time(), 600);
        Cache::store('file')->put('recent-posts-asked', time(), 600);

        return $this->hasMany(Post::class)->latest()->limit(5);
    }

    public function draftCount()
    {
        return Cache::store('file')->remember('user-drafts-'.$this->getKey(), 600, fn () => $this->hasMany(Post::class)->whereNull('published_at')->count());
    }
}
