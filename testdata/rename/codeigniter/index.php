<?php
// Front controller of a CodeIgniter 3 shaped application.
define('BASEPATH', __DIR__ . '/system/');
require_once BASEPATH . 'core/CodeIgniter.php';
