<?php
// The front controller of a CodeIgniter 3 application, reduced to what locates its folders.
define('ENVIRONMENT', isset($_SERVER['CI_ENV']) ? $_SERVER['CI_ENV'] : 'development');
$system_path = 'system';
$application_folder = 'application';
$view_folder = '';
require_once BASEPATH.'core/CodeIgniter.php';
