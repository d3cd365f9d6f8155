<?php
defined('BASEPATH') OR exit('No direct script access allowed');

class Blog extends CI_Controller {

	public function __construct()
	{
		parent::__construct();
		$this->load->model('post_model');
	}

	public function index()
	{
		$this->load->view('blog/index', array('posts' => $this->post_model->get_posts()));
	}

	public function view($id)
	{
		$this->load->view('blog/view', array('post' => $this->post_model->get_posts($id)));
	}

	public function create()
	{
		$this->post_model->set_post();
		redirect('blog');
	}
}
