<?php

namespace App\Model;

use App\Named;
use App\Shape;

class Square implements Shape
{
    use Named;

    public const SIDES = 4;

    public function __construct(protected float $side)
    {
    }

    public function area(): float
    {
        return $this->side * $this->side;
    }

    public function label(): string
    {
        return 'square';
    }
}
