<?php

/** @deprecated */
class Legacy extends Model
{
}
