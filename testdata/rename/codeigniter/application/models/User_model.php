<?php
class User_model extends CI_Model
{
    public function find($id)
    {
        return $this->db->get_where('users', ['id' => $id])->row();
    }
}
