<?php
defined('BASEPATH') OR exit('No direct script access allowed');

$config['base_url'] = 'http://blog.test/';
$config['index_page'] = 'index.php';
$config['encryption_key'] = 'ci3-key-never-shown';
$config['csrf_protection'] = FALSE;
