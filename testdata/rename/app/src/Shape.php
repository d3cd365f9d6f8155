<?php

namespace App;

/** Anything with an area. */
interface Shape
{
    public function area(): float;

    public function label(): string;
}
