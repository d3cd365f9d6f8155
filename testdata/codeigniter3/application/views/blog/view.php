<h2><?= $post["title"] ?></h2>
