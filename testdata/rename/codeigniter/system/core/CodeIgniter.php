<?php
// Stands in for the framework's bootstrap.
