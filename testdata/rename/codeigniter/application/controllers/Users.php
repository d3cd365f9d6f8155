<?php
class Users extends CI_Controller
{
    public function show($id)
    {
        $this->load->model('user_model');
        $user = $this->user_model->find($id);
        $this->load->view('user', ['user' => $user]);
    }
}
