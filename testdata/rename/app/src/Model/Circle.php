<?php

namespace App\Model;

use App\Color;
use App\Named;
use App\Shape;

class Circle implements Shape
{
    use Named;

    public function __construct(private float $radius, public Color $color = Color::Red)
    {
    }

    public static function unit(): static
    {
        return new static(1.0);
    }

    public function area(): float
    {
        return M_PI * $this->radius ** 2;
    }

    public function label(): string
    {
        return 'circle ' . $this->color->value;
    }

    public function radius(): float
    {
        return $this->radius;
    }
}
