CREATE OR REPLACE FUNCTION search_items(search_query text, collection_id_param uuid DEFAULT NULL)
RETURNS TABLE (
    id uuid,
    collection_id uuid,
    content text,
    meta jsonb,
    created_at timestamptz,
    updated_at timestamptz,
    ingested boolean,
    rank float4
) AS $$
BEGIN
    RETURN QUERY
    SELECT i.id, i.collection_id, i.content, i.meta, i.created_at, i.updated_at, i.ingested,
           ts_rank(i.content_tsvector, plainto_tsquery('english', search_query))
    FROM items i
    WHERE i.content_tsvector @@ websearch_to_tsquery('english', search_query)
      AND (collection_id_param IS NULL OR i.collection_id = collection_id_param)
    ORDER BY 8 DESC;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION search_items_with_highlights(search_query text,
                                                        collection_id_param uuid DEFAULT NULL)
RETURNS TABLE (
    id uuid,
    collection_id uuid,
    content text,
    content_highlighted text,
    meta jsonb,
    created_at timestamptz,
    updated_at timestamptz,
    ingested boolean,
    rank float4
) AS $$
BEGIN
    RETURN QUERY
    SELECT i.id, i.collection_id, i.content,
           ts_headline('english', i.content, plainto_tsquery('english', search_query),
                       'StartSel=<mark>, StopSel=</mark>, MaxWords=50, MinWords=20'),
           i.meta, i.created_at, i.updated_at, i.ingested,
           ts_rank(i.content_tsvector, plainto_tsquery('english', search_query))
    FROM items i
    WHERE i.content_tsvector @@ websearch_to_tsquery('english', search_query)
      AND (collection_id_param IS NULL OR i.collection_id = collection_id_param)
    ORDER BY 9 DESC;
END;
$$ LANGUAGE plpgsql;

GRANT EXECUTE ON FUNCTION search_items(text, uuid) TO appuser;
GRANT EXECUTE ON FUNCTION search_items_with_highlights(text, uuid) TO appuser;
