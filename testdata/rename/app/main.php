<?php

require __DIR__ . '/autoload.php';

use App\Color;
use App\Model\BigSquare;
use App\Model\Circle;
use App\Model\Square;
use App\Shape;

use function App\Util\total_area;

$shapes = [Circle::unit(), new Square(2.0), new BigSquare(3.0), new Circle(2.0, Color::Blue)];
foreach ($shapes as $shape) {
    echo $shape->describe(), "\n";
}
$count = 0;
$printer = function (Shape $item) use (&$count): string {
    $count++;
    return $item->label();
};
echo implode(', ', array_map($printer, $shapes)), " ($count)\n";
echo 'total ', number_format(total_area($shapes), 2), "\n";
echo implode(' ', array_map('App\Util\shout', ['a', 'b'])), "\n";
echo 'sides ', Square::SIDES, "\n";
$radius = (new Circle(5.0))->radius();
$color = Color::Blue->hex();
echo json_encode(compact('radius', 'color')), "\n";
echo Circle::class, ' ', Shape::class, "\n";
