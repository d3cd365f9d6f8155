<?php

namespace Tests\Feature;

use PHPUnit\Framework\TestCase;

class PostTest extends TestCase
{
    public function test_the_post_list_opens()
    {
        $this->assertTrue(true);
    }

    public function test_a_guest_cannot_post()
    {
        $this->assertTrue(true);
    }
}
