CREATE TABLE item_to_item (
    parent_id uuid NOT NULL REFERENCES items (id) ON DELETE CASCADE,
    child_id uuid NOT NULL REFERENCES items (id) ON DELETE CASCADE,
    PRIMARY KEY (parent_id, child_id)
);
