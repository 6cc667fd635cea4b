-- Least privilege for the program's account, step 1 of 2 (docs/administradores.md, "Least
-- privilege"). Safe with older programs: they keep working unchanged.
-- Run as administrator inside the central database, with @DB@, @USER@ (the
-- account every machine shares) and @HOST@ ('%' for anywhere) replaced.
-- Run it again after an upgrade: it replaces what it made before.

-- The accounts of the program: the one every machine shares (fingerprint
-- NULL) and one per machine bound to that machine's fingerprint
-- (sql/maquina.sql). Accounts not listed, the administrators', are not
-- held to the machines' rules. Machines have no grant on it.
CREATE TABLE IF NOT EXISTS velmora_contas (
    utilizador  VARCHAR(128) NOT NULL PRIMARY KEY,
    fingerprint VARCHAR(25)  NULL,
    UNIQUE KEY uq_velmora_contas_fingerprint (fingerprint)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
INSERT INTO velmora_contas (utilizador, fingerprint) VALUES ('@USER@', NULL)
    ON DUPLICATE KEY UPDATE fingerprint = NULL;

-- Password checks per account and minute. The procedure commits its count
-- before it compares, so no rollback takes a guess back; the function
-- cannot commit, so its count is kept where a rollback does not reach.
CREATE TABLE IF NOT EXISTS velmora_tentativas (
    utilizador VARCHAR(128) NOT NULL PRIMARY KEY,
    inicio     DATETIME(6)  NOT NULL,
    n          INT          NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
CREATE TABLE IF NOT EXISTS velmora_tentativas_funcao (
    utilizador VARCHAR(128)    NOT NULL PRIMARY KEY,
    inicio     DATETIME(6)     NOT NULL,
    n          INT             NOT NULL,
    ligacao    BIGINT UNSIGNED NOT NULL,
    instrucao  DATETIME(6)     NOT NULL
) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- The password as a salted SHA-256 (sql/senha_resumo.sql fills them).
ALTER TABLE acesso ADD COLUMN IF NOT EXISTS senha_sal VARCHAR(32) NULL,
    ADD COLUMN IF NOT EXISTS senha_resumo CHAR(64) NULL;

DROP TRIGGER IF EXISTS velmora_antes_de_inserir;
DROP TRIGGER IF EXISTS velmora_antes_de_alterar;
DROP TRIGGER IF EXISTS velmora_antes_de_apagar;
DROP FUNCTION IF EXISTS senha_correcta;
DROP PROCEDURE IF EXISTS senha_correcta;
DROP FUNCTION IF EXISTS velmora_utilizador;
DROP FUNCTION IF EXISTS velmora_senha_igual;
DROP FUNCTION IF EXISTS velmora_texto_valido;

DELIMITER //
-- The name the client logged in with (the host after the last '@' dropped).
CREATE FUNCTION velmora_utilizador() RETURNS VARCHAR(128) CHARSET utf8mb4 COLLATE utf8mb4_bin
    NOT DETERMINISTIC NO SQL SQL SECURITY INVOKER
RETURN LEFT(USER(), CHAR_LENGTH(USER()) - CHAR_LENGTH(SUBSTRING_INDEX(USER(), '@', -1)) - 1)//

CREATE FUNCTION velmora_texto_valido(t TEXT) RETURNS TINYINT DETERMINISTIC NO SQL SQL SECURITY INVOKER
RETURN t IS NULL OR t NOT REGEXP '[[:cntrl:]]'//

-- Administrators' blocks and each machine's rows hold for every account: a
-- blocked row is neither changed nor deleted (unblock it first), and a row
-- never passes to another machine's fingerprint nor changes its name or port
-- (delete and register anew). The program's accounts also write only what a
-- registration holds: no block, no id of their own, a port of the range,
-- the per-machine limits; a machine's own account only its own rows, and the
-- shared one none of a machine that has its own.
CREATE TRIGGER velmora_antes_de_inserir BEFORE INSERT ON velmora FOR EACH ROW
BEGIN
    DECLARE contas INT;
    DECLARE propria VARCHAR(25);
    DECLARE n INT;
    SELECT COUNT(*), MAX(fingerprint) INTO contas, propria FROM velmora_contas
        WHERE utilizador = velmora_utilizador();
    IF contas > 0 THEN
        IF NEW.id <> 0 THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O identificador de um túnel é dado pela BD central.';
        END IF;
        IF NEW.bloqueado <> 0 THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Só um administrador bloqueia túneis.';
        END IF;
        IF NEW.porta IS NULL OR NEW.porta NOT BETWEEN 27021 AND 27999 THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'A porta remota tem de estar entre 27021 e 27999.';
        END IF;
        IF propria IS NOT NULL AND NOT (NEW.fingerprint <=> propria) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta conta só regista túneis da sua própria máquina.';
        END IF;
        IF propria IS NULL AND EXISTS (SELECT 1 FROM velmora_contas WHERE fingerprint = NEW.fingerprint) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta máquina tem conta própria na BD central: os seus túneis mudam só com ela.';
        END IF;
        IF NOT (velmora_texto_valido(NEW.nome) AND velmora_texto_valido(NEW.tipo) AND velmora_texto_valido(NEW.criador)
                AND velmora_texto_valido(NEW.ip_local) AND velmora_texto_valido(NEW.fingerprint)) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel tem caracteres de controlo no nome, na categoria, no criador ou no endereço.';
        END IF;
        -- A row under the same name or port makes this an update, not a new tunnel.
        SELECT COUNT(*) INTO n FROM velmora
            WHERE fingerprint = NEW.fingerprint AND tipo = NEW.tipo AND nome <> NEW.nome AND porta <> NEW.porta;
        IF n >= IF(NEW.tipo = 'HKV', 5, 1) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta máquina já atingiu o limite de túneis desta categoria.';
        END IF;
    END IF;
END//

CREATE TRIGGER velmora_antes_de_alterar BEFORE UPDATE ON velmora FOR EACH ROW
BEGIN
    DECLARE contas INT;
    DECLARE propria VARCHAR(25);
    DECLARE n INT;
    IF OLD.bloqueado = 1 AND NEW.bloqueado = 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Túnel bloqueado por um administrador: não pode ser alterado.';
    END IF;
    IF NOT (NEW.fingerprint <=> OLD.fingerprint) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel pertence a outra máquina: não pode ser alterado.';
    END IF;
    IF NOT (NEW.nome <=> OLD.nome) OR NOT (NEW.porta <=> OLD.porta) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O nome e a porta de um túnel registado não mudam.';
    END IF;
    SELECT COUNT(*), MAX(fingerprint) INTO contas, propria FROM velmora_contas
        WHERE utilizador = velmora_utilizador();
    IF contas > 0 THEN
        IF NOT (NEW.bloqueado <=> OLD.bloqueado) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Só um administrador bloqueia ou desbloqueia túneis.';
        END IF;
        IF NOT (NEW.id <=> OLD.id) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O identificador de um túnel é dado pela BD central.';
        END IF;
        IF propria IS NOT NULL AND NOT (OLD.fingerprint <=> propria) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel pertence a outra máquina: não pode ser alterado.';
        END IF;
        IF propria IS NULL AND EXISTS (SELECT 1 FROM velmora_contas WHERE fingerprint = OLD.fingerprint) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta máquina tem conta própria na BD central: os seus túneis mudam só com ela.';
        END IF;
        IF NOT (velmora_texto_valido(NEW.tipo) AND velmora_texto_valido(NEW.criador)
                AND velmora_texto_valido(NEW.ip_local)) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel tem caracteres de controlo no nome, na categoria, no criador ou no endereço.';
        END IF;
        IF NOT (NEW.tipo <=> OLD.tipo) THEN
            SELECT COUNT(*) INTO n FROM velmora WHERE fingerprint = NEW.fingerprint AND tipo = NEW.tipo AND id <> OLD.id;
            IF n >= IF(NEW.tipo = 'HKV', 5, 1) THEN
                SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta máquina já atingiu o limite de túneis desta categoria.';
            END IF;
        END IF;
    END IF;
END//

CREATE TRIGGER velmora_antes_de_apagar BEFORE DELETE ON velmora FOR EACH ROW
BEGIN
    DECLARE contas INT;
    DECLARE propria VARCHAR(25);
    IF OLD.bloqueado = 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Túnel bloqueado por um administrador: não pode ser removido.';
    END IF;
    SELECT COUNT(*), MAX(fingerprint) INTO contas, propria FROM velmora_contas
        WHERE utilizador = velmora_utilizador();
    IF contas > 0 THEN
        IF propria IS NOT NULL AND NOT (OLD.fingerprint <=> propria) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'O túnel pertence a outra máquina: não pode ser removido.';
        END IF;
        IF propria IS NULL AND EXISTS (SELECT 1 FROM velmora_contas WHERE fingerprint = OLD.fingerprint) THEN
            SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Esta máquina tem conta própria na BD central: os seus túneis mudam só com ela.';
        END IF;
    END IF;
END//

-- The comparison alone, for the two checks below: 1 right, 0 wrong, NULL
-- when no password is configured. Blanks around either side do not count.
CREATE FUNCTION velmora_senha_igual(texto LONGTEXT) RETURNS TINYINT
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE guardada VARCHAR(255);
    DECLARE sal VARCHAR(32);
    DECLARE resumo CHAR(64);
    DECLARE digitada LONGTEXT;
    SET guardada = REGEXP_REPLACE((SELECT senha FROM acesso WHERE id = 1), '^[[:space:]]+|[[:space:]]+$', '');
    SET sal = (SELECT senha_sal FROM acesso WHERE id = 1);
    SET resumo = (SELECT senha_resumo FROM acesso WHERE id = 1);
    IF (resumo IS NULL OR resumo = '') AND (guardada IS NULL OR guardada = '') THEN
        RETURN NULL;
    END IF;
    -- Far longer than any stored password: wrong, without trimming it.
    IF texto IS NULL OR CHAR_LENGTH(texto) > 1024 THEN
        RETURN 0;
    END IF;
    SET digitada = REGEXP_REPLACE(texto, '^[[:space:]]+|[[:space:]]+$', '');
    IF resumo IS NOT NULL AND resumo <> '' THEN
        RETURN SHA2(CONCAT(IFNULL(sal, ''), digitada), 256) = resumo;
    END IF;
    RETURN CAST(digitada AS BINARY) = CAST(guardada AS BINARY);
END//

-- The check this program asks: resultado 1 right, 0 wrong, NULL none
-- configured, 2 too many checks by this account in the last minute (espera:
-- seconds until the next one is compared). A procedure, so one statement
-- checks one guess; the count is committed before the comparison.
CREATE PROCEDURE senha_correcta(IN texto LONGTEXT, OUT resultado TINYINT, OUT espera INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE conta VARCHAR(128) DEFAULT velmora_utilizador();
    DECLARE agora DATETIME(6) DEFAULT SYSDATE(6);
    DECLARE feitas INT;
    DECLARE desde DATETIME(6);
    INSERT INTO velmora_tentativas (utilizador, inicio, n) VALUES (conta, agora, 1)
        ON DUPLICATE KEY UPDATE n = IF(inicio <= agora - INTERVAL 60 SECOND, 1, n + 1),
                                inicio = IF(inicio <= agora - INTERVAL 60 SECOND, agora, inicio);
    SELECT n, inicio INTO feitas, desde FROM velmora_tentativas WHERE utilizador = conta;
    COMMIT;
    IF feitas > 10 THEN
        SET resultado = 2;
        SET espera = GREATEST(1, CEIL(TIMESTAMPDIFF(MICROSECOND, agora, desde + INTERVAL 60 SECOND) / 1000000));
    ELSE
        SET resultado = velmora_senha_igual(texto);
        SET espera = 0;
    END IF;
END//

-- The check older programs ask, in a SELECT: the same answers, and wrong
-- (never 2) past the minute's checks. A function runs once per row, so a
-- second call within the same statement (NOW() does not move within one)
-- answers wrong without comparing. SYSDATE() for the minute: SET timestamp
-- moves NOW() only.
CREATE FUNCTION senha_correcta(texto LONGTEXT) RETURNS TINYINT
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE conta VARCHAR(128) DEFAULT velmora_utilizador();
    DECLARE agora DATETIME(6) DEFAULT SYSDATE(6);
    DECLARE feitas INT;
    DECLARE mesma INT;
    SET mesma = (SELECT COUNT(*) FROM velmora_tentativas_funcao
                 WHERE utilizador = conta AND ligacao = CONNECTION_ID() AND instrucao = NOW(6));
    INSERT INTO velmora_tentativas_funcao (utilizador, inicio, n, ligacao, instrucao)
        VALUES (conta, agora, 1, CONNECTION_ID(), NOW(6))
        ON DUPLICATE KEY UPDATE n = IF(inicio <= agora - INTERVAL 60 SECOND, 1, n + 1),
                                inicio = IF(inicio <= agora - INTERVAL 60 SECOND, agora, inicio),
                                ligacao = CONNECTION_ID(), instrucao = NOW(6);
    SET feitas = (SELECT n FROM velmora_tentativas_funcao WHERE utilizador = conta);
    IF mesma > 0 OR feitas > 10 THEN
        RETURN IF(velmora_senha_igual('') IS NULL, NULL, 0);
    END IF;
    RETURN velmora_senha_igual(texto);
END//
DELIMITER ;

-- An account made before this file: UPDATE on the table becomes UPDATE on
-- the columns a registration needs, never `bloqueado` (granted first so
-- that the revocation has something to take on a newer account too).
GRANT UPDATE ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';
REVOKE UPDATE ON `@DB@`.`velmora` FROM '@USER@'@'@HOST@';
GRANT UPDATE (tipo, nome, porta, criador, fingerprint, ip_local, porta_local, datacriacao) ON `@DB@`.`velmora` TO '@USER@'@'@HOST@';

GRANT EXECUTE ON PROCEDURE `@DB@`.`senha_correcta` TO '@USER@'@'@HOST@';
GRANT EXECUTE ON FUNCTION `@DB@`.`senha_correcta` TO '@USER@'@'@HOST@';

-- Every machine shares this account: links enough for the fleet, and room
-- left for the administrators and the machines with accounts of their own.
EXECUTE IMMEDIATE CONCAT('ALTER USER ''@USER@''@''@HOST@'' WITH MAX_USER_CONNECTIONS ',
                         GREATEST(@@GLOBAL.max_connections - 50, 10));
