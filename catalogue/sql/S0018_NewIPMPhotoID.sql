select
    coalesce(max(PHOTO_ID), :USERID1) LASTID
  from
    LBR2.IPM_PHOTOS
  where
    PHOTO_ID >= :USERID2
    and PHOTO_ID <= :USERID3