<?php

use Illuminate\Support\Facades\Artisan;

Artisan::command('shop:hello {name=world}', function ($name) {
    $this->info("Hello, {$name}!");
})->purpose('Say hello from the shop');
