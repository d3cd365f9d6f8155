<?php

namespace App\Models;

class OrderItem extends Model
{
    use HasUuid;
}
