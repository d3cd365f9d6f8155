<?php
defined('BASEPATH') OR exit('No direct script access allowed');

class Post_model extends CI_Model {

	protected $table = 'posts';

	public function get_posts($id = FALSE)
	{
		if ($id === FALSE)
		{
			return $this->db->get($this->table)->result_array();
		}
		return $this->db->get_where($this->table, array('id' => $id))->row_array();
	}

	public function set_post()
	{
		return $this->db->insert($this->table, array('title' => $this->input->post('title')));
	}
}
