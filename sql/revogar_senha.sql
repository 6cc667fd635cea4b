-- Least privilege, step 2 of 2: only once `versao_minima` is raised to a
-- version that asks senha_correcta() and every machine runs it. Older
-- programs read `senha` themselves and can no longer check the password.
-- Replace @DB@, @USER@ and @HOST@ as in conta_programa.sql.
REVOKE SELECT ON `@DB@`.`acesso` FROM '@USER@'@'@HOST@';
-- The token stays readable: frpc needs it.
GRANT SELECT (id, auth, versao_minima) ON `@DB@`.`acesso` TO '@USER@'@'@HOST@';
