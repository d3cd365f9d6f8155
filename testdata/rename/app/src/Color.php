<?php

namespace App;

enum Color: string
{
    case Red = 'red';
    case Blue = 'blue';

    public function hex(): string
    {
        return match ($this) {
            Color::Red => '#f00',
            Color::Blue => '#00f',
        };
    }
}
