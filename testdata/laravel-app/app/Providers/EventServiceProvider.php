<?php

namespace App\Providers;

use App\Events\OrderShipped;
use App\Listeners\SendShipmentNotice;
use Illuminate\Foundation\Support\Providers\EventServiceProvider as ServiceProvider;

class EventServiceProvider extends ServiceProvider
{
    protected $listen = [
        OrderShipped::class => [
            SendShipmentNotice::class,
        ],
    ];
}
