<?php
// The peers of the PHP model benchmark, in one process over files read first: PHP's own
// tokenizer (plain, or with TOKEN_PARSE), or PHP-Parser 4 with its NameResolver.
//   php peer.php lexer|parse|phpparser <file list> [PHP-Parser's autoload.php]
// Prints the seconds spent on the texts and the bytes they hold.
[$self, $mode, $list] = $argv;
$texts = [];
foreach (explode("\n", trim(file_get_contents($list))) as $f) $texts[] = file_get_contents($f);
if ($mode === 'phpparser') {
  require $argv[3];
  $parser = (new PhpParser\ParserFactory())->create(PhpParser\ParserFactory::PREFER_PHP7);
  $traverser = new PhpParser\NodeTraverser();
  $traverser->addVisitor(new PhpParser\NodeVisitor\NameResolver());
}
$bytes = 0;
$start = hrtime(true);
foreach ($texts as $t) {
  $bytes += strlen($t);
  if ($mode === 'lexer') {
    token_get_all($t);
  } elseif ($mode === 'parse') {
    try { token_get_all($t, TOKEN_PARSE); } catch (ParseError $e) {}
  } else {
    try { $traverser->traverse($parser->parse($t)); } catch (PhpParser\Error $e) {}
  }
}
printf("%.6f %d\n", (hrtime(true) - $start) / 1e9, $bytes);
