-- The operator password kept as a salted SHA-256 instead of itself: takes
-- `acesso.senha` (blanks around it do not count), stores the salt and the
-- digest, and empties `senha`. After sql/menor_privilegio.sql, as
-- administrator inside the central database. To change the password later,
-- write the new one to `senha` and run this file again.
-- Only once `versao_minima` asks a version that checks with senha_correcta
-- (this one and the one before): the oldest programs read `senha` itself.
UPDATE acesso
   SET senha_sal = HEX(RANDOM_BYTES(16)),
       senha_resumo = SHA2(CONCAT(senha_sal, REGEXP_REPLACE(senha, '^[[:space:]]+|[[:space:]]+$', '')), 256),
       senha = NULL
 WHERE id = 1 AND REGEXP_REPLACE(senha, '^[[:space:]]+|[[:space:]]+$', '') <> '';
