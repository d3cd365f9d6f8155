<?php

trait HasUuid extends Model
{
}
