INSERT INTO settings (ollama_url, meta)
SELECT 'http://127.0.0.1:11434',
       jsonb_build_object(
           'models', jsonb_build_object(
               'assistant', jsonb_build_object(
                   'selected', 'ollama',
                   'options', jsonb_build_object(
                       'ollama', jsonb_build_object(
                           'url', 'http://127.0.0.1:11434',
                           'model', 'qwen3:8b'),
                       'openai', jsonb_build_object(
                           'api_key', '',
                           'model', 'gpt-4o-mini'),
                       'anthropic', jsonb_build_object(
                           'api_key', '',
                           'model', 'claude-3-5-sonnet-20241022'))),
               'embedding', jsonb_build_object(
                   'selected', 'ollama',
                   'options', jsonb_build_object(
                       'ollama', jsonb_build_object(
                           'url', 'http://127.0.0.1:11434',
                           'model', 'nomic-embed-text'),
                       'openai', jsonb_build_object(
                           'api_key', '',
                           'model', 'text-embedding-3-small')))))
WHERE NOT EXISTS (SELECT 1 FROM settings);
