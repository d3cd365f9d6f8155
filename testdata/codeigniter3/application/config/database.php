<?php
defined('BASEPATH') OR exit('No direct script access allowed');

$active_group = 'default';
$db['default'] = array(
	'hostname' => 'localhost',
	'username' => 'blog',
	'password' => '',
	'database' => 'blog',
	'dbdriver' => 'mysqli',
);
