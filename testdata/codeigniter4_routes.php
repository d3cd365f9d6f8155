<?php
// Lists the routes CodeIgniter's own RouteCollection reads from app/Config/Routes.php and the
// modules it discovers: verb, route, handler and the filter its options give it.
ini_set('display_errors', 'stderr');
error_reporting(E_ALL & ~E_DEPRECATED & ~E_USER_DEPRECATED);
$root = getcwd();
define('FCPATH', $root . '/public/');
chdir(FCPATH);
require $root . '/app/Config/Paths.php';
$paths = new Config\Paths();
$app = require rtrim($paths->systemDirectory, '\\/ ') . '/bootstrap.php';
set_error_handler(null);
set_exception_handler(null);
ini_set('display_errors', 'stderr');
error_reporting(E_ALL & ~E_DEPRECATED & ~E_USER_DEPRECATED);
$routes = \Config\Services::routes();
require APPPATH . 'Config/Routes.php';
$out = [];
foreach (['get', 'post', 'put', 'patch', 'delete', 'options', 'head', 'cli'] as $verb) {
  foreach ($routes->getRoutes($verb) as $from => $to) {
    $filter = $routes->getRoutesOptions($from, $verb)['filter'] ?? '';
    $out[] = [$verb, $from, is_string($to) ? $to : 'Closure', $filter];
  }
}
// The last line is the list, whatever the framework printed before it.
echo "\n", json_encode($out), "\n";
