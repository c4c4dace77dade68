-- The credential store on a PostgreSQL server: every user's sections and
-- values in one database, rows keyed by their owner.
--
-- Roles: each user connects with a login role of their own, a member of
-- wendaro_user, registered in store_owner as the role of one owner; row-level
-- security lets that role read and write its owner's rows only. An
-- administrator's login role is a member of wendaro_admin: it reads every
-- owner's unprotected values of the queue (the "ProvManager" section and the
-- "ProvItem<n>" sections: instructions, their results, published keys) and
-- writes only those; it never sees a protected value, a credential section or
-- a passphrase verifier. The two group roles belong to the cluster, so every
-- store database of a cluster shares them.
--
-- Stored format (version 1):
--   store_owner(id, owner, role): who owns rows, and the login role that acts
--     for them. id is the key of the owner's lock, a session-level advisory
--     lock (1466192756 'WdSt', id) that a store object holds for its life.
--   store_value(owner, section, name, protected, data): the values, as the
--     SQLite store's store_value, with section and name as bytea so that they
--     are kept and compared byte for byte. data is the value's bytes, or for
--     a protected value its sealed form (nonce, ciphertext, tag), bound to the
--     section and name and sealed under the owner's own key.
--   store_protection(owner, salt, log2_n, r, p, key_check): the owner's
--     passphrase verifier record, as in the SQLite store.
--
-- Applied in one transaction by SetUpServerStore (ServerSetup.h), as a role
-- that may create roles and schemas; applying it again changes nothing.

DO $$
DECLARE
    group_role text;
BEGIN
    FOREACH group_role IN ARRAY ARRAY['wendaro_user', 'wendaro_admin'] LOOP
        BEGIN
            IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = group_role) THEN
                EXECUTE format('CREATE ROLE %I NOLOGIN', group_role);
            END IF;
        -- Another set-up made it meanwhile.
        EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
        END;
    END LOOP;
END $$;

CREATE SCHEMA IF NOT EXISTS wendaro;
REVOKE ALL ON SCHEMA wendaro FROM PUBLIC;
GRANT USAGE ON SCHEMA wendaro TO wendaro_user, wendaro_admin;

CREATE TABLE IF NOT EXISTS wendaro.store_schema(
    id integer PRIMARY KEY CHECK (id = 1),
    version integer NOT NULL);
INSERT INTO wendaro.store_schema(id, version) VALUES (1, 1) ON CONFLICT (id) DO NOTHING;

CREATE TABLE IF NOT EXISTS wendaro.store_owner(
    id integer GENERATED ALWAYS AS IDENTITY UNIQUE,
    owner text PRIMARY KEY,
    role name NOT NULL UNIQUE);

-- No reference from owner to store_owner: the policies below admit a row
-- of a registered owner only, checked once a statement where a reference
-- would cost a trigger and a query for every row (an administrator's queue
-- for ten thousand users writes nearly twenty rows each). Nothing here
-- removes a registration.
CREATE TABLE IF NOT EXISTS wendaro.store_value(
    owner text NOT NULL,
    section bytea NOT NULL,
    name bytea NOT NULL,
    protected boolean NOT NULL,
    data bytea NOT NULL,
    PRIMARY KEY (owner, section, name));
ALTER TABLE wendaro.store_value DROP CONSTRAINT IF EXISTS store_value_owner_fkey;

CREATE TABLE IF NOT EXISTS wendaro.store_protection(
    owner text PRIMARY KEY REFERENCES wendaro.store_owner(owner),
    salt bytea NOT NULL,
    log2_n integer NOT NULL,
    r integer NOT NULL,
    p integer NOT NULL,
    key_check bytea NOT NULL);

-- Whether `section` is one of the queue's: "ProvManager", or "ProvItem"
-- followed by digits only. Not STRICT: the server inlines a function of one
-- SQL expression into the policies that call it only when it is not strict
-- or its expression is, and this OR is not; called instead, it would cost a
-- function call for every row an administrator's statement checks.
CREATE OR REPLACE FUNCTION wendaro.is_queue_section(section bytea) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN section = 'ProvManager'::bytea
    OR (length(section) > 8
        AND substring(section FROM 1 FOR 8) = 'ProvItem'::bytea
        AND ltrim(substring(section FROM 9), '\x30313233343536373839'::bytea) = ''::bytea);

-- The groups of changes of one or more Saves in one statement, each row
-- naming its owner: the sections deleted whole, then the values deleted,
-- then the values written (each at most once): replaced where the caller
-- holds the value (it has the owner's lock, so it knows), added where it
-- holds none. A replacement that finds no value, or an addition that finds
-- one, fails the statement. A store object's Save sends its own group; the
-- administrator's side sends those of many owners at once. Runs with the
-- caller's rights, so row-level security decides what it may touch; a row
-- it may not write fails the statement, and with it every group of it.
CREATE OR REPLACE FUNCTION wendaro.save_groups(
    wiped_owners text[], wiped_sections bytea[],
    removed_owners text[], removed_sections bytea[], removed_names bytea[],
    replaced_owners text[], replaced_sections bytea[], replaced_names bytea[],
    replaced_protected boolean[], replaced_data bytea[],
    added_owners text[], added_sections bytea[], added_names bytea[],
    added_protected boolean[], added_data bytea[]) RETURNS void
LANGUAGE plpgsql SECURITY INVOKER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    replaced bigint;
BEGIN
    DELETE FROM wendaro.store_value AS v
        USING unnest(wiped_owners, wiped_sections) AS w(owner, section)
        WHERE v.owner = w.owner AND v.section = w.section;
    DELETE FROM wendaro.store_value AS v
        USING unnest(removed_owners, removed_sections, removed_names) AS r(owner, section, name)
        WHERE v.owner = r.owner AND v.section = r.section AND v.name = r.name;
    UPDATE wendaro.store_value AS v SET protected = w.protected, data = w.data
        FROM unnest(replaced_owners, replaced_sections, replaced_names, replaced_protected,
                    replaced_data) AS w(owner, section, name, protected, data)
        WHERE v.owner = w.owner AND v.section = w.section AND v.name = w.name;
    GET DIAGNOSTICS replaced = ROW_COUNT;
    IF replaced <> coalesce(cardinality(replaced_owners), 0) THEN
        RAISE EXCEPTION 'a value to replace is not there' USING ERRCODE = '40001';
    END IF;
    INSERT INTO wendaro.store_value (owner, section, name, protected, data)
        SELECT * FROM unnest(added_owners, added_sections, added_names, added_protected,
                             added_data);
END
$$;

REVOKE ALL ON ALL TABLES IN SCHEMA wendaro FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA wendaro FROM PUBLIC;
GRANT SELECT ON wendaro.store_schema TO wendaro_user, wendaro_admin;
GRANT SELECT ON wendaro.store_owner TO wendaro_user, wendaro_admin;
GRANT SELECT, INSERT, UPDATE, DELETE ON wendaro.store_value TO wendaro_user, wendaro_admin;
GRANT SELECT, INSERT ON wendaro.store_protection TO wendaro_user, wendaro_admin;
GRANT EXECUTE ON FUNCTION wendaro.is_queue_section(bytea) TO wendaro_user, wendaro_admin;
GRANT EXECUTE ON FUNCTION wendaro.save_groups(text[], bytea[], text[], bytea[], bytea[], text[],
    bytea[], bytea[], boolean[], bytea[], text[], bytea[], bytea[], boolean[], bytea[])
    TO wendaro_user, wendaro_admin;

ALTER TABLE wendaro.store_owner ENABLE ROW LEVEL SECURITY;
ALTER TABLE wendaro.store_value ENABLE ROW LEVEL SECURITY;
ALTER TABLE wendaro.store_protection ENABLE ROW LEVEL SECURITY;

-- A user's role sees its own registration; an administrator's every owner's.
DROP POLICY IF EXISTS own_registration ON wendaro.store_owner;
CREATE POLICY own_registration ON wendaro.store_owner FOR SELECT TO wendaro_user
    USING (role = current_user);
DROP POLICY IF EXISTS every_registration ON wendaro.store_owner;
CREATE POLICY every_registration ON wendaro.store_owner FOR SELECT TO wendaro_admin
    USING (true);

-- A user's role reads and writes the rows of the owner it is registered for.
DROP POLICY IF EXISTS own_values ON wendaro.store_value;
CREATE POLICY own_values ON wendaro.store_value FOR ALL TO wendaro_user
    USING (owner = (SELECT o.owner FROM wendaro.store_owner AS o WHERE o.role = current_user))
    WITH CHECK (owner = (SELECT o.owner FROM wendaro.store_owner AS o WHERE o.role = current_user));

-- An administrator's role: the queue's unprotected values of every owner,
-- and writes of them for registered owners only.
DROP POLICY IF EXISTS queue_read ON wendaro.store_value;
CREATE POLICY queue_read ON wendaro.store_value FOR SELECT TO wendaro_admin
    USING (NOT protected AND wendaro.is_queue_section(section));
DROP POLICY IF EXISTS queue_insert ON wendaro.store_value;
CREATE POLICY queue_insert ON wendaro.store_value FOR INSERT TO wendaro_admin
    WITH CHECK (NOT protected AND wendaro.is_queue_section(section)
                AND owner IN (SELECT o.owner FROM wendaro.store_owner AS o));
DROP POLICY IF EXISTS queue_update ON wendaro.store_value;
CREATE POLICY queue_update ON wendaro.store_value FOR UPDATE TO wendaro_admin
    USING (NOT protected AND wendaro.is_queue_section(section))
    WITH CHECK (NOT protected AND wendaro.is_queue_section(section)
                AND owner IN (SELECT o.owner FROM wendaro.store_owner AS o));
DROP POLICY IF EXISTS queue_delete ON wendaro.store_value;
CREATE POLICY queue_delete ON wendaro.store_value FOR DELETE TO wendaro_admin
    USING (NOT protected AND wendaro.is_queue_section(section));

-- The verifier record: the owner's own role only, written once.
DROP POLICY IF EXISTS own_verifier_read ON wendaro.store_protection;
CREATE POLICY own_verifier_read ON wendaro.store_protection FOR SELECT TO wendaro_user
    USING (owner = (SELECT o.owner FROM wendaro.store_owner AS o WHERE o.role = current_user));
DROP POLICY IF EXISTS own_verifier_insert ON wendaro.store_protection;
CREATE POLICY own_verifier_insert ON wendaro.store_protection FOR INSERT TO wendaro_user
    WITH CHECK (owner = (SELECT o.owner FROM wendaro.store_owner AS o WHERE o.role = current_user));
