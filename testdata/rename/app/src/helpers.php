<?php

namespace App\Util;

function total_area(array $shapes): float
{
    return array_sum(array_map(fn ($s) => $s->area(), $shapes));
}

function shout(string $text): string
{
    return strtoupper($text);
}
