<?php

namespace App\Models;

use HasUuid;
use Notifiable;

class User extends Model
{
}
