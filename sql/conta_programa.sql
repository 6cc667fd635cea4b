-- The account the program uses: only what it needs.
-- Replace @DB@, @USER@, @PASS@ and @HOST@ (the hosts it logs in from, '%'
-- for anywhere) before running (scripts/central_db.sh does).
-- UPDATE never on `bloqueado`. A registration rewrites tipo, criador,
-- fingerprint, ip_local, porta_local and datacriacao; the server also asks
-- UPDATE on nome and porta for its INSERT ... ON DUPLICATE KEY UPDATE, and
-- the triggers of menor_privilegio.sql keep those two unchanged.
CREATE USER IF NOT EXISTS '@USER@'@'@HOST@' IDENTIFIED BY '@PASS@';
GRANT SELECT, INSERT, DELETE ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';
GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'@HOST@';
