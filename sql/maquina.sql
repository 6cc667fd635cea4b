-- One machine's own account, bound by the server to that machine's
-- fingerprint (the service page shows it): it inserts, changes and deletes
-- only rows under that fingerprint, and holds a few links at most.
-- After sql/menor_privilegio.sql, as administrator inside the central
-- database, with @DB@, @USER@, @PASS@, @HOST@ ('%' for anywhere) and
-- @FINGERPRINT@ replaced (scripts/central_db.sh maquina does).
CREATE USER IF NOT EXISTS '@USER@'@'@HOST@' IDENTIFIED BY '@PASS@';
-- The program keeps one link and seldom opens a second.
ALTER USER '@USER@'@'@HOST@' WITH MAX_USER_CONNECTIONS 6;
GRANT SELECT, INSERT, DELETE ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';
GRANT SELECT (id, auth, versao_minima) ON `@DB@`.`acesso` TO '@USER@'@'@HOST@';
GRANT EXECUTE ON PROCEDURE `@DB@`.`senha_correcta` TO '@USER@'@'@HOST@';
-- An older program asks the function: without it, it would read `senha`,
-- be refused, and let its operator through.
GRANT EXECUTE ON FUNCTION `@DB@`.`senha_correcta` TO '@USER@'@'@HOST@';
-- A fingerprint belongs to one account: enrolling the machine again under
-- another name moves it.
DELETE FROM velmora_contas WHERE fingerprint = '@FINGERPRINT@';
INSERT INTO velmora_contas (utilizador, fingerprint) VALUES ('@USER@', '@FINGERPRINT@')
    ON DUPLICATE KEY UPDATE fingerprint = '@FINGERPRINT@';
