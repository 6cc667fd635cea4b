-- The account the program uses: only what it needs.
-- Replace @DB@, @USER@ and @PASS@ before running (scripts/central_db.sh does).
CREATE USER IF NOT EXISTS '@USER@'@'127.0.0.1' IDENTIFIED BY '@PASS@';
CREATE USER IF NOT EXISTS '@USER@'@'localhost' IDENTIFIED BY '@PASS@';
GRANT SELECT, INSERT, UPDATE, DELETE ON `@DB@`.`velmora` TO '@USER@'@'127.0.0.1';
GRANT SELECT, INSERT, UPDATE, DELETE ON `@DB@`.`velmora` TO '@USER@'@'localhost';
GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'127.0.0.1';
GRANT SELECT ON `@DB@`.`acesso` TO '@USER@'@'localhost';
