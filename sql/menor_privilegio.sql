-- Least privilege for the program's account, step 1 of 2 (docs/administradores.md, "Least
-- privilege"). Safe with older programs: they keep working unchanged.
-- Run as administrator inside the central database.

-- Administrators' blocks and each machine's rows hold for every account: a
-- blocked row is neither changed nor deleted (unblock it first), and a row
-- never passes to another machine's fingerprint nor changes its name or port
-- (delete and register anew).
DROP TRIGGER IF EXISTS velmora_antes_de_alterar;
DROP TRIGGER IF EXISTS velmora_antes_de_apagar;
DROP FUNCTION IF EXISTS senha_correcta;

DELIMITER //
CREATE TRIGGER velmora_antes_de_alterar BEFORE UPDATE ON velmora FOR EACH ROW
BEGIN
    IF OLD.bloqueado = 1 AND NEW.bloqueado = 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Túnel bloqueado por um administrador: não pode ser alterado.';
    END IF;
    IF NOT (NEW.fingerprint <=> OLD.fingerprint) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel pertence a outra máquina: não pode ser alterado.';
    END IF;
    IF NOT (NEW.nome <=> OLD.nome) OR NOT (NEW.porta <=> OLD.porta) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O nome e a porta de um túnel registado não mudam.';
    END IF;
END//

CREATE TRIGGER velmora_antes_de_apagar BEFORE DELETE ON velmora FOR EACH ROW
BEGIN
    IF OLD.bloqueado = 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Túnel bloqueado por um administrador: não pode ser removido.';
    END IF;
END//

-- The operator password checked by the server: 1 right, 0 wrong, NULL when
-- none is configured. Blanks around either side do not count.
CREATE FUNCTION senha_correcta(texto VARCHAR(255)) RETURNS TINYINT
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE guardada VARCHAR(255);
    SET guardada = REGEXP_REPLACE((SELECT senha FROM acesso WHERE id = 1), '^[[:space:]]+|[[:space:]]+$', '');
    IF guardada IS NULL OR guardada = '' THEN
        RETURN NULL;
    END IF;
    RETURN CAST(REGEXP_REPLACE(texto, '^[[:space:]]+|[[:space:]]+$', '') AS BINARY) = CAST(guardada AS BINARY);
END//
DELIMITER ;

-- An account made before this file: UPDATE on the table becomes UPDATE on
-- the columns a registration needs, never `bloqueado` (granted first so
-- that the revocation has something to take on a newer account too).
GRANT UPDATE ON `@DB@`.`velmora` TO '@USER@'@'127.0.0.1';
GRANT UPDATE ON `@DB@`.`velmora` TO '@USER@'@'localhost';
REVOKE UPDATE ON `@DB@`.`velmora` FROM '@USER@'@'127.0.0.1';
REVOKE UPDATE ON `@DB@`.`velmora` FROM '@USER@'@'localhost';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'127.0.0.1';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'localhost';

GRANT EXECUTE ON FUNCTION `@DB@`.`senha_correcta` TO '@USER@'@'127.0.0.1';
GRANT EXECUTE ON FUNCTION `@DB@`.`senha_correcta` TO '@USER@'@'localhost';
