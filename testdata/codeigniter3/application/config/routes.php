<?php
defined('BASEPATH') OR exit('No direct script access allowed');

$route['default_controller'] = 'welcome';
$route['404_override'] = '';
$route['translate_uri_dashes'] = FALSE;

$route['blog'] = 'blog/index';
$route['blog/(:num)'] = 'blog/view/$1';
$route['blog/create']['post'] = 'blog/create';
