<?php
$route['default_controller'] = 'users';
$route['users/(:num)'] = 'users/show/$1';
