<?php

namespace App\Model;

class BigSquare extends Square
{
    public function label(): string
    {
        return 'big ' . parent::label();
    }
}
