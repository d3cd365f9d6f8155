<?php

namespace App\Listeners;

use App\Events\OrderShipped;

class SendShipmentNotice
{
    public function handle(OrderShipped $event)
    {
        logger()->info("order {$event->orderId} shipped");
    }
}
