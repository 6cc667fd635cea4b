-- The account the program uses: only what it needs.
-- Replace @DB@, @USER@ and @PASS@ before running (scripts/central_db.sh does).
-- UPDATE never on `bloqueado`. A registration rewrites tipo, criador,
-- fingerprint, ip_local, porta_local and datacriacao; the server also asks
-- UPDATE on nome and porta for its INSERT ... ON DUPLICATE KEY UPDATE, and
-- the triggers of menor_privilegio.sql keep those two unchanged.
CREATE USER IF NOT EXISTS '@USER@'@'127.0.0.1' IDENTIFIED BY '@PASS@';
CREATE USER IF NOT EXISTS '@USER@'@'localhost' IDENTIFIED BY '@PASS@';
GRANT SELECT, INSERT, DELETE ON `@DB@`.`velmora` TO '@USER@'@'127.0.0.1';
GRANT SELECT, INSERT, DELETE ON `@DB@`.`velmora` TO '@USER@'@'localhost';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'127.0.0.1';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'localhost';
GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'127.0.0.1';
GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'localhost';
