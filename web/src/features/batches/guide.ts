/** The guide to the batch language for AI assistants, copied from the batch dialog without its front matter. */

export const BATCH_GUIDE = `---
name: kivcode-shell
description: Use sempre que entregar ao usuário comandos para um terminal ou servidor Linux, e quando voltar um registro que começa com "Comandos em lote em".
---

# Comandos em lote do Kiv Zova

O usuário cola o seu bloco em "Comandos em lote" e o Kiv Zova digita cada comando no terminal, esperando o prompt voltar antes do próximo. Não há wrapper nem sentinela: o fim de um comando é o prompt de volta, e o código de saída vem da integração com o shell.

## Como escrever

- Entregue um único bloco cercado (\`\`\`bash … \`\`\`), um comando por linha.
- Cabeçalhos opcionais no topo: \`# nome: deploy-loja\` e \`# descrição: atualiza o site\`.
- Linhas que começam com \`#\` são comentários; \`#kiv\` no começo da linha é uma diretiva.
- Construções de várias linhas ficam juntas num passo: here-documents (\`<<EOF\` … \`EOF\`), \`for … do … done\`, \`if … fi\`, linhas terminadas em \`\\\`, \`&&\`, \`||\` ou \`|\`, aspas e \`$( )\` abertos.

## O que trava um lote

- Perguntas: responda por opções (\`apt-get install -y\`, \`rm -f\`, \`ssh-keygen -f … -N ''\`).
- Paginadores: use \`--no-pager\`, \`| cat\` ou \`git -c core.pager=cat\`; nada de \`less\` ou \`man\`.
- Saída sem fim: limite-a (\`tail -n 50\`, \`head\`, \`ping -c 3\`, \`journalctl -n 100\`).
- Comandos que nunca terminam (\`tail -f\`, \`watch\`, servidores em primeiro plano): o lote só segue com Ctrl+C.

## Códigos de saída

0 é sucesso. O lote nunca para sozinho por causa de um código, a não ser que você peça (\`#kiv stop-on-fail\` ou \`#kiv stop-on-error\`).

## Diretivas

| Diretiva (inglês) | Também aceito | Efeito |
|---|---|---|
| \`#kiv if COND\` | se | o próximo comando só roda se a condição valer |
| \`#kiv if COND then\` … \`#kiv else\` … \`#kiv end\` | se … então, senão, fim | bloco condicional |
| \`#kiv stop if COND\` | pare se | para o lote antes do próximo comando se valer |
| \`#kiv stop-on-fail\` | pare-se-falhar | para se o próximo comando falhar |
| \`#kiv stop-on-error\` / \`#kiv continue-on-error\` | pare-em-erro / continue-em-erro | liga ou desliga o "para se falhar" dos seguintes |
| \`#kiv save NOME\` | guarde, salve, keep | guarda a saída e o código do próximo comando |
| \`#kiv confirm Pergunta?\` | confirme, pergunte, ask | pergunta ao usuário antes do próximo comando |
| \`#kiv until COND every 5s timeout 2m\` | até, a cada, limite | repete o próximo comando até a condição valer |
| \`#kiv while COND every 5s tries 10\` | enquanto, tentativas | repete enquanto a condição valer |
| \`#kiv foreach ITEM in LISTA\` … \`#kiv end\` | para cada … em | repete o bloco para cada item |

Maiúsculas e acentos não importam. Sem opções, until e while tentam a cada 3 s por até 10 minutos; com tries e sem timeout não há limite de tempo.

## Condições

- \`ok\` / \`failed\` (ou \`sucesso\`, \`falhou\`): o código do último comando.
- \`code = 0\`, \`code != 1,2\`, \`code > 0\`; com um nome guardado: \`build.code = 0\`.
- \`output contains texto\`, \`output not contains texto\`, \`output matches /regex/\`, \`output empty\`, \`output not empty\`.
- \`output > 80\` compara o primeiro número da saída; \`output = active\` compara o texto inteiro.
- \`NOME contains …\` olha a saída guardada com \`#kiv save NOME\`.

## Valores guardados

\`{{NOME}}\` põe a saída guardada no comando (as linhas não vazias, juntas por espaços) como dado: o lote entrega o valor ao shell (bash, zsh, sh ou fish) numa variável, e o shell nunca o lê como código; o comando recebe exatamente o texto, como uma palavra só ou dentro da palavra escrita (\`arquivo-{{NOME}}.txt\`, \`"{{NOME}}"\`). O lote recusa antes de digitar só onde o shell leria o texto de novo: no lugar do nome do comando, em \`eval\`, \`source\`, \`sh -c\`, \`xargs\`, \`watch\`, no comando remoto do \`ssh\`, em aritmética e \`[[ ]]\`, entre aspas simples, e numa variável (\`x={{NOME}}\`) usada depois sem aspas duplas; um valor que começa com "-" ou "@" só vai depois de \`--\`. Para repetir comandos por linha da saída use \`#kiv foreach\`, não um \`for\` do shell. \`{{NOME.count}}\` o número de linhas e \`{{NOME.code}}\` o código vão em qualquer lugar.

## Laços

\`#kiv foreach host in [web01, web02]\` ou \`#kiv foreach n in 1..5\` para uma lista escrita; \`#kiv foreach f in arquivos\` para as linhas de uma saída guardada. \`save NOME\` no fim guarda quantas vezes rodou. O registro resume cada laço.

## Exemplo

\`\`\`bash
# nome: deploy-loja
# descrição: atualiza o código e recarrega o PHP
cd /var/www/loja
#kiv stop-on-error
git pull --ff-only
composer install --no-interaction --no-dev
#kiv save pendentes
php artisan migrate:status --pending | tail -n 20
#kiv if pendentes contains Pending then
php artisan migrate --force
#kiv end
#kiv until output contains active every 2s tries 10
systemctl is-active php8.2-fpm
\`\`\`

## O registro

Ao fim o Kiv Zova guarda um registro que começa com "Comandos em lote em LUGAR, DATA: N comandos, TEMPO." e traz, para cada passo, \`[i/N] $ comando\`, as linhas seguintes com \`> \`, e entre parênteses a duração, o código e as tentativas; depois a saída, ou "(sem saída)", "(não executado)" ou "pulado: motivo". Quando o usuário colar esse registro, leia os códigos e as saídas para decidir o próximo passo.
`;

/** The guide without its front matter. */
export function guideText(): string {
  return BATCH_GUIDE.replace(/^---\n[\s\S]*?\n---\n+/, "");
}
