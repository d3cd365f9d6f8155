<?php

namespace App\Models;

class Scope implements ScopeContract
{
}
