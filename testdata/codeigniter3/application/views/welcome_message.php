<h1>Welcome to CodeIgniter!</h1>
