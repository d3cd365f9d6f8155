<?php
defined('BASEPATH') OR exit('No direct script access allowed');

class Migration_Create_posts extends CI_Migration {

	public function up()
	{
		$this->dbforge->add_field(array('id' => array('type' => 'INT', 'auto_increment' => TRUE), 'title' => array('type' => 'VARCHAR', 'constraint' => '200')));
		$this->dbforge->add_key('id', TRUE);
		$this->dbforge->create_table('posts');
	}

	public function down()
	{
		$this->dbforge->drop_table('posts');
	}
}
