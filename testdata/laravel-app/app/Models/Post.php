<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Model;
use Illuminate\Database\Eloquent\Relations\BelongsTo;

class Post extends Model
{
    protected $table = 'posts';

    protected $fillable = ['title', 'body', 'user_id', 'published_at'];

    protected $casts = ['published_at' => 'datetime'];

    protected $appends = ['excerpt'];

    public function author(): BelongsTo
    {
        return $this->belongsTo(User::class, 'user_id');
    }

    public function getExcerptAttribute()
    {
        return mb_substr((string) $this->body, 0, 40);
    }

    public function scopePublished($query)
    {
        return $query->whereNotNull('published_at');
    }
}
