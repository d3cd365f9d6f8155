<?php
defined('BASEPATH') OR exit('No direct script access allowed');

/**
 * CodeIgniter Version
 *
 * @var	string
 *
 */
	define('CI_VERSION', '3.1.13');
