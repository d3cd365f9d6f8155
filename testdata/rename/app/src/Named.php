<?php

namespace App;

trait Named
{
    public function describe(): string
    {
        return $this->label() . ' with area ' . number_format($this->area(), 2);
    }
}
